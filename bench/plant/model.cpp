// The plant model compiled into the benchmark (it has no simulator dependencies).
#include "../../platform/sim/plant/motor_config.cpp"
#include "../../platform/sim/plant/plant.cpp"
