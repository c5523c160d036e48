/*
 * Hands the command line to the application and returns its result.
 */
#include "app/entry.h"

int main(int argc, char** argv) { return zf::app::Main(argc, argv); }
