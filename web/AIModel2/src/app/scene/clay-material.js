// The view's clay surfaces: vertex colours under diffuse light, lit per vertex. Every lit surface
// of the scene is flat, and diffuse light from directional, hemisphere and ambient lights is
// constant across a flat face, so lighting the corners gives the same picture as lighting each
// pixel. A software renderer pays for every pixel's work, so each corner also carries its final
// colour twice, tone mapped and encoded for the output: in the first light's sun and in its
// shadow. A pixel then costs one filtered percentage-closer tap of the first light's shadow map
// (rather than the library's five) and a blend between the two. Fully lit and fully shadowed
// pixels come out as if they were tone mapped one by one; only the soft edge of a shadow is
// blended after tone mapping rather than before.
//
// Lamps (point lights) are lit per corner too, although their light falls off across a face:
// lighting them per pixel costs a software renderer between two and four times a frame. A lamp
// brightens the corners of the faces it reaches, so a large face shows its light spread between
// its corners. With no lamp on, the program has no lamp term at all.
import * as THREE from 'three';

const vertexShader = /* glsl */`
#include <common>
#include <shadowmap_pars_vertex>
#include <lights_pars_begin>
#include <clipping_planes_pars_vertex>
#include <tonemapping_pars_fragment>
#include <colorspace_pars_fragment>
uniform vec3 diffuse;
varying vec3 vSunlit;
varying vec3 vShaded;
#if defined( USE_SHADOWMAP ) && NUM_DIR_LIGHT_SHADOWS > 0 && defined( SHADOWMAP_TYPE_PCF )
  #define CLAY_SHADOW
  varying vec3 vShadowCoord;
#endif

// What the output expects: tone mapped and encoded on screen, linear into render targets.
vec3 clayOutput( vec3 colour ) {
  #ifdef CLAY_TONE_MAPPING
    colour = CLAY_TONE_MAPPING( colour );
  #endif
  #ifdef CLAY_SRGB_OUTPUT
    colour = sRGBTransferOETF( vec4( colour, 1.0 ) ).rgb;
  #endif
  return colour;
}

void main() {
  #include <beginnormal_vertex>
  #include <defaultnormal_vertex>
  #include <begin_vertex>
  #include <project_vertex>
  #include <clipping_planes_vertex>
  #include <worldpos_vertex>
  #include <shadowmap_vertex>

  // Lights come in view space; shadow-casting lights are listed first.
  vec3 n = normalize( transformedNormal );
  vec3 lit = getAmbientLightIrradiance( ambientLightColor );
  vec3 sun = vec3( 0.0 );
  #if NUM_HEMI_LIGHTS > 0
    for ( int i = 0; i < NUM_HEMI_LIGHTS; i ++ ) lit += getHemisphereLightIrradiance( hemisphereLights[ i ], n );
  #endif
  #if NUM_POINT_LIGHTS > 0
    IncidentLight lamp;
    for ( int i = 0; i < NUM_POINT_LIGHTS; i ++ ) {
      getPointLightInfo( pointLights[ i ], mvPosition.xyz, lamp );
      lit += saturate( dot( n, lamp.direction ) ) * lamp.color;
    }
  #endif
  #if NUM_DIR_LIGHTS > 0
    for ( int i = 0; i < NUM_DIR_LIGHTS; i ++ ) {
      vec3 c = saturate( dot( n, directionalLights[ i ].direction ) ) * directionalLights[ i ].color;
      #if NUM_DIR_LIGHT_SHADOWS > 0
        if ( i < NUM_DIR_LIGHT_SHADOWS ) sun += c; else lit += c;
      #else
        lit += c;
      #endif
    }
  #endif
  vec3 base = diffuse;
  #ifdef USE_COLOR
    base *= color;
  #endif
  // In shadow, the shadow's intensity takes its share of the sun away.
  float kept = 1.0;
  #ifdef CLAY_SHADOW
    // The shadow camera is orthographic (w is 1), so the coordinate interpolates linearly.
    vShadowCoord = vDirectionalShadowCoord[ 0 ].xyz / vDirectionalShadowCoord[ 0 ].w;
    vShadowCoord.z += directionalLightShadows[ 0 ].shadowBias;
    if ( receiveShadow ) kept = 1.0 - directionalLightShadows[ 0 ].shadowIntensity;
  #endif
  vSunlit = clayOutput( base * ( lit + sun ) * RECIPROCAL_PI );
  vShaded = clayOutput( base * ( lit + sun * kept ) * RECIPROCAL_PI );
}
`;

const fragmentShader = /* glsl */`
uniform float opacity;
varying vec3 vSunlit;
varying vec3 vShaded;
#include <clipping_planes_pars_fragment>
#if defined( USE_SHADOWMAP ) && NUM_DIR_LIGHT_SHADOWS > 0 && defined( SHADOWMAP_TYPE_PCF )
  #define CLAY_SHADOW
  uniform sampler2DShadow directionalShadowMap[ NUM_DIR_LIGHT_SHADOWS ];
  varying vec3 vShadowCoord;
#endif

void main() {
  #include <clipping_planes_fragment>
  // One percentage-closer tap: the comparison sampler filters the 2 × 2 texels around the point.
  float light = 1.0;
  #ifdef CLAY_SHADOW
    vec3 c = vShadowCoord;
    // Faces turned from the sun, and surfaces that take no shadow, look the same either way.
    bool matters = dot( abs( vSunlit - vShaded ), vec3( 1.0 ) ) > 0.001;
    if ( matters && c.x >= 0.0 && c.x <= 1.0 && c.y >= 0.0 && c.y <= 1.0 && c.z <= 1.0 ) light = texture( directionalShadowMap[ 0 ], c );
  #endif
  gl_FragColor = vec4( mix( vShaded, vSunlit, light ), opacity );
}
`;

// The library's tone mappings by their constants; the vertex stage applies the one in force.
const TONE_MAPPINGS = {
  [THREE.LinearToneMapping]: 'LinearToneMapping',
  [THREE.ReinhardToneMapping]: 'ReinhardToneMapping',
  [THREE.CineonToneMapping]: 'CineonToneMapping',
  [THREE.ACESFilmicToneMapping]: 'ACESFilmicToneMapping',
  [THREE.AgXToneMapping]: 'AgXToneMapping',
  [THREE.NeutralToneMapping]: 'NeutralToneMapping',
  [THREE.CustomToneMapping]: 'CustomToneMapping',
};

// The renderer picks tone mapping and output encoding per target (none and linear for render
// targets, whose passes finish the colour); both are part of its program key.
function outputStage(shader) {
  const tone = TONE_MAPPINGS[shader.toneMapping];
  const srgb = THREE.ColorManagement.getTransfer(shader.outputColorSpace) === THREE.SRGBTransfer;
  shader.vertexShader = [tone ? `#define CLAY_TONE_MAPPING ${tone}` : '', srgb ? '#define CLAY_SRGB_OUTPUT' : '', shader.vertexShader].join('\n');
}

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
  material.onBeforeCompile = outputStage;
  material.uniforms.diffuse.value = new THREE.Color(color);
  material.uniforms.opacity.value = opacity;
  // Read by exports, which turn every material into a standard one.
  material.color = material.uniforms.diffuse.value;
  material.isClayMaterial = true;
  return material;
}
