// What every stand-in engine does besides its entry point: the installation marker, the
// printed and recorded arguments, the chosen result and the optional wait.
#pragma once
#include "os_types.h"

void engine_complete_installation();
void engine_record(const char* entry, void* instance, void* previous, const wchar16* command_line, int show_flag);
void engine_wait_for_release();
int engine_result();
