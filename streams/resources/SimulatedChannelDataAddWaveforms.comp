// Waveform synthesis of the simulated channel-data stream: filled in with the stream.
layout(local_size_x = 64) in;
void main() {}
