#include "CommandLineEvent.h"

wxDEFINE_EVENT(KADNODE_EVT_COMMAND_LINE, CommandLineEvent);
