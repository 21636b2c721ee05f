// Diagnostic hook of the node thread, called once per pass: samples the receive FIFO status of both
// controllers and reports nothing.
#pragma once

void print_can_error_if_exists();
