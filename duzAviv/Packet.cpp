#include "duzAviv/Packet.h"
