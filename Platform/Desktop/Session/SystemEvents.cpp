#include "Platform/Desktop/Session/SystemEvents.h"

// The interface has no code of its own; this file gives its signals their generated code.
