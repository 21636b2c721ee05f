// The names of the firmware's console and sleep functions in a board build (the build picks this
// folder): the firmware provides printf, puts, sleep and usleep itself, under their own names.
#pragma once
