// Sampling-position map: filled in with the beamforming algorithm.
layout(local_size_x = 8, local_size_y = 8) in;
void main() {}
