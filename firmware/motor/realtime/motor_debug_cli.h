// Bench commands on the bare power stage, the words after the console's "m": print the last raw
// ADC readings, then engage one commutation step ("step <dc> <pos> <neg>"), put each phase into a
// manipulation state ("+" high, "-" low, "/" half, anything else floating) or freewheel (no words,
// or four and more). Thread context with the controller idle; all output goes to the console.
// (Declared here until the commutation control's interface takes this declaration over.)
#pragma once

void motor_rtctl_execute_cli_command(int argc, const char* argv[]);
