// Adds pulse waveforms into one frame of channel data (channels along x,
// samples along y, events along the layers).
//
// One invocation stands for one (channel, event) pair. For every pulse p of
// its pair whose start sample s = _pulseLocations[((event * C) + channel) * P + p]
// is not negative, the waveform's samples 0 .. L-1 are added to the samples
// s .. s+L-1 of its column; samples beyond the frame are left out. Only the
// invocation of a column writes it, so the read-modify-write needs no atomics.
//
// A dispatch adds the pulses u_firstPulse .. u_firstPulse + u_pulseCount - 1
// of every pair: callers split long tables over several dispatches, so that
// no invocation loops too long (Mesa's software rasteriser ends a loop nest
// after 65535 iterations).
//
// The frame's image format comes from the defines (float frames by default;
// integer frames receive the sum rounded half away from zero and limited to
// CHANNEL_DATA_MIN .. CHANNEL_DATA_MAX). CHANNEL_DATA_SINGLE_LAYER is
// defined for frames of one event, whose texture is not layered.

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

#ifndef CHANNEL_DATA_FORMAT
#define CHANNEL_DATA_FORMAT r32f
#endif

#if defined(CHANNEL_DATA_SIGNED)
#define CHANNEL_DATA_VEC4 ivec4
#define CHANNEL_DATA_SCALAR int
#ifdef CHANNEL_DATA_SINGLE_LAYER
#define CHANNEL_DATA_IMAGE iimage2D
#else
#define CHANNEL_DATA_IMAGE iimage2DArray
#endif
#elif defined(CHANNEL_DATA_UNSIGNED)
#define CHANNEL_DATA_VEC4 uvec4
#define CHANNEL_DATA_SCALAR uint
#ifdef CHANNEL_DATA_SINGLE_LAYER
#define CHANNEL_DATA_IMAGE uimage2D
#else
#define CHANNEL_DATA_IMAGE uimage2DArray
#endif
#else
#define CHANNEL_DATA_VEC4 vec4
#ifdef CHANNEL_DATA_SINGLE_LAYER
#define CHANNEL_DATA_IMAGE image2D
#else
#define CHANNEL_DATA_IMAGE image2DArray
#endif
#endif

#ifdef CHANNEL_DATA_SINGLE_LAYER
#define SAMPLE_COORDINATE(channel, sample, event) ivec2(channel, sample)
#else
#define SAMPLE_COORDINATE(channel, sample, event) ivec3(channel, sample, event)
#endif

layout(CHANNEL_DATA_FORMAT) uniform coherent CHANNEL_DATA_IMAGE u_channelData;
layout(r32f) uniform readonly image2D u_pulse;

// Width, height and layers of the frame.
uniform ivec3 u_channelDataSize;
// Samples of the waveform.
uniform int u_pulseLength;
// Pulses per (event, channel), channels and events of the table.
uniform ivec3 u_numPulses;
// The pulses of each pair that this dispatch adds.
uniform int u_firstPulse;
uniform int u_pulseCount;

layout(std430) readonly buffer _pulseLocations {
  int pulseLocations[];
};

// The first samples of the waveform, read once per work group.
const int CACHED_SAMPLES = 1024;
shared float cachedPulse[CACHED_SAMPLES];

float pulseSample(int n) {
  if (n < CACHED_SAMPLES) return cachedPulse[n];
  int width = imageSize(u_pulse).x;
  return imageLoad(u_pulse, ivec2(n % width, n / width)).x;
}

void addToSample(ivec2 pixel, int event, float value) {
  CHANNEL_DATA_VEC4 current = imageLoad(u_channelData, SAMPLE_COORDINATE(pixel.x, pixel.y, event));
#if defined(CHANNEL_DATA_SIGNED) || defined(CHANNEL_DATA_UNSIGNED)
  float sum = float(current.x) + value;
  float rounded = sign(sum) * floor(abs(sum) + 0.5);
  rounded = clamp(rounded, float(CHANNEL_DATA_MIN), float(CHANNEL_DATA_MAX));
  imageStore(u_channelData, SAMPLE_COORDINATE(pixel.x, pixel.y, event),
             CHANNEL_DATA_VEC4(CHANNEL_DATA_SCALAR(rounded), 0, 0, 0));
#else
  imageStore(u_channelData, SAMPLE_COORDINATE(pixel.x, pixel.y, event), vec4(current.x + value, 0.0, 0.0, 0.0));
#endif
}

void main() {
  // Every invocation helps to read the waveform before any returns.
  int cached = min(u_pulseLength, CACHED_SAMPLES);
  int pulseWidth = max(imageSize(u_pulse).x, 1);
  for (int n = int(gl_LocalInvocationIndex); n < cached; n += 64)
    cachedPulse[n] = imageLoad(u_pulse, ivec2(n % pulseWidth, n / pulseWidth)).x;
  barrier();

  int channel = int(gl_GlobalInvocationID.x);
  int event = int(gl_GlobalInvocationID.y);
  int pulses = u_numPulses.x;
  int channels = u_numPulses.y;
  int events = u_numPulses.z;
  if (channel >= channels || event >= events) return;
  if (channel >= u_channelDataSize.x || event >= u_channelDataSize.z) return;
  int samples = u_channelDataSize.y;

  int first = (event * channels + channel) * pulses;
  int last = min(pulses, u_firstPulse + u_pulseCount);
  for (int p = max(u_firstPulse, 0); p < last; ++p) {
    int start = pulseLocations[first + p];
    if (start < 0 || start >= samples) continue;
    int count = min(u_pulseLength, samples - start);
    for (int n = 0; n < count; ++n) addToSample(ivec2(channel, start + n), event, pulseSample(n));
  }
}
