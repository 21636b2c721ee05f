// The start-up hooks: functions the application provides and the port's reset path calls.
#pragma once

// After the clock set-up, before initialised data is copied and static constructors run: may use
// the stack only.
extern "C" void __early_init();
// From halInit, once every GPIO port is clocked: the pin remaps the board's wiring needs.
extern "C" void boardInit();
