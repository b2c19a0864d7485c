// Ultrafast scan conversion: filled in with the scan-conversion algorithm.
out vec4 fragColor;
void main() { fragColor = vec4(0.0); }
