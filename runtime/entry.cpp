// The executable's entry point.
#include "runtime/main.h"

int main(int argc, char **argv)
{
	return orvik_main(argc, argv);
}
