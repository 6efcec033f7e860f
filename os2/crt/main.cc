// The run-time start-up: hands Os2Main the program's own OS/2 path as argv[0].
#include "os2/crt/crt.h"

int main(int argc, char **argv) { return Os2Main(argc, argv); }
