// Stand-in for a test whose sources are not all there yet; never built.
int main() { return 0; }
