#include "driver/run_driver.h"
#include "platform/plain_output.h"

int main(int argc, char** argv) {
  platform::OpenClosedStandardDescriptors();
  driver::RunDriver(argc, argv);
}
