#include "archive/driver.h"

int main(int argc, char** argv) { return lumex::runArchiver(argc, argv); }
