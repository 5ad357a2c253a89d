// The Linux start of a program: the command-line text comes from os_command_line_w (the
// same text the parent gave os_create_process_w) and the window is to be shown normally.
#include "os_entry.h"
#include "os_process.h"

int main() {
  const int SHOW_NORMAL = 1;
  return app_main(os_module_instance(), os_command_line_w(), SHOW_NORMAL);
}
