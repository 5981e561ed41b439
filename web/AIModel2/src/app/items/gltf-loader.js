// The GLTF loader of the 3D view's items with the decoders the tool ships. A module of its own:
// the view loads it with the first item model, not with the page.
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';
import { DRACOLoader } from 'three/examples/jsm/loaders/DRACOLoader.js';
import { KTX2Loader } from 'three/examples/jsm/loaders/KTX2Loader.js';
import { MeshoptDecoder } from 'three/examples/jsm/libs/meshopt_decoder.module.js';

export const DRACO_PATH = '/AIModel2/vendor/three/draco/';
export const BASIS_PATH = '/AIModel2/vendor/three/basis/';

/** A GLTF loader with the decoders the tool ships; KTX2 textures once a renderer is known. */
export function createGltfLoader(renderer) {
  const loader = new GLTFLoader();
  loader.setDRACOLoader(new DRACOLoader().setDecoderPath(DRACO_PATH));
  loader.setMeshoptDecoder(MeshoptDecoder);
  if (renderer) loader.setKTX2Loader(new KTX2Loader().setTranscoderPath(BASIS_PATH).detectSupport(renderer));
  return loader;
}
