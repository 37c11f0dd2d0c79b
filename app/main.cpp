/*
 * Runs the application through NSApplicationMain, then exits with status 0.
 */
#include "platform/application.h"

int main(int argc, char** argv) {
  lumaveil::NSApplicationMain(argc, argv);
  return 0;
}
