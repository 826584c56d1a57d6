#include "driver/run_driver.h"

int main(int argc, char** argv) { driver::RunMorvelan(argc, argv); }
