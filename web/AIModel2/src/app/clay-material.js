// The view's clay surfaces: vertex colours under diffuse light, lit per vertex. Every lit surface
// of the scene is flat, and diffuse light from directional, hemisphere and ambient lights is
// constant across a flat face, so lighting the corners gives the same picture as lighting each
// pixel; only the shadow of the first (shadow-casting) light is looked up per pixel, with one filtered
// tap rather than the library's five. A software
// renderer pays for every pixel's work, and this keeps it to a colour, a shadow tap and tone mapping.
import * as THREE from 'three';

const vertexShader = /* glsl */`
#include <common>
#include <color_pars_vertex>
#include <normal_pars_vertex>
#include <shadowmap_pars_vertex>
#include <lights_pars_begin>
#include <clipping_planes_pars_vertex>
varying vec3 vLit;
varying vec3 vLitShadowed;

void main() {
  #include <color_vertex>
  #include <beginnormal_vertex>
  #include <defaultnormal_vertex>
  #include <normal_vertex>
  #include <begin_vertex>
  #include <project_vertex>
  #include <clipping_planes_vertex>
  #include <worldpos_vertex>
  #include <shadowmap_vertex>

  // Lights come in view space; shadow-casting lights are listed first.
  vec3 n = normalize( transformedNormal );
  vec3 lit = getAmbientLightIrradiance( ambientLightColor );
  vec3 shadowed = vec3( 0.0 );
  #if NUM_HEMI_LIGHTS > 0
    for ( int i = 0; i < NUM_HEMI_LIGHTS; i ++ ) lit += getHemisphereLightIrradiance( hemisphereLights[ i ], n );
  #endif
  #if NUM_DIR_LIGHTS > 0
    for ( int i = 0; i < NUM_DIR_LIGHTS; i ++ ) {
      vec3 c = saturate( dot( n, directionalLights[ i ].direction ) ) * directionalLights[ i ].color;
      #if NUM_DIR_LIGHT_SHADOWS > 0
        if ( i < NUM_DIR_LIGHT_SHADOWS ) shadowed += c; else lit += c;
      #else
        lit += c;
      #endif
    }
  #endif
  vLit = lit * RECIPROCAL_PI;
  vLitShadowed = shadowed * RECIPROCAL_PI;
}
`;

const fragmentShader = /* glsl */`
uniform vec3 diffuse;
uniform float opacity;
uniform bool receiveShadow;
varying vec3 vLit;
varying vec3 vLitShadowed;
#include <common>
#include <packing>
#include <color_pars_fragment>
#include <shadowmap_pars_fragment>
#include <clipping_planes_pars_fragment>

// One percentage-closer tap: the comparison sampler filters the 2 × 2 texels around the point.
float clayShadow() {
  #if defined( USE_SHADOWMAP ) && NUM_DIR_LIGHT_SHADOWS > 0 && defined( SHADOWMAP_TYPE_PCF )
    vec4 c = vDirectionalShadowCoord[ 0 ];
    c.xyz /= c.w;
    c.z += directionalLightShadows[ 0 ].shadowBias;
    if ( ! receiveShadow || c.x < 0.0 || c.x > 1.0 || c.y < 0.0 || c.y > 1.0 || c.z > 1.0 ) return 1.0;
    return mix( 1.0, texture( directionalShadowMap[ 0 ], c.xyz ), directionalLightShadows[ 0 ].shadowIntensity );
  #else
    return 1.0;
  #endif
}

void main() {
  #include <clipping_planes_fragment>
  vec4 diffuseColor = vec4( diffuse, opacity );
  #include <color_fragment>
  gl_FragColor = vec4( diffuseColor.rgb * ( vLit + vLitShadowed * clayShadow() ), diffuseColor.a );
  #include <tonemapping_fragment>
  #include <colorspace_fragment>
}
`;

export function createClayMaterial({ color = '#ffffff', vertexColors = true, transparent = false, opacity = 1 } = {}) {
  const material = new THREE.ShaderMaterial({
    name: 'clay',
    uniforms: THREE.UniformsUtils.merge([THREE.UniformsLib.common, THREE.UniformsLib.lights]),
    vertexShader,
    fragmentShader,
    lights: true,
    vertexColors,
    transparent,
  });
  material.uniforms.diffuse.value = new THREE.Color(color);
  material.uniforms.opacity.value = opacity;
  // Read by exports, which turn every material into a standard one.
  material.color = material.uniforms.diffuse.value;
  material.isClayMaterial = true;
  return material;
}
