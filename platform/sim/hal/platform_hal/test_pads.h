// The simulator defines every function of platform/test_pads.h out of line: its peripherals are models
// that run on each access.
#pragma once
