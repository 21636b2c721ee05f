// The board's status input (port A pin 6, pulled down; wired on hardware revision 3). Any context.
#pragma once

bool status_input_is_high();
