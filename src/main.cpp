// Process entry.
#include "lib.hpp"

int main() { quelto_lib::app_main(); }
