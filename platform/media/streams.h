// The media-graph framework in one include: interfaces, media types, base classes, the memory
// allocator, the seeking pass-through and the filter graph.
#pragma once

#include "platform/media/allocator.h"
#include "platform/media/am_event.h"
#include "platform/media/base_filter.h"
#include "platform/media/base_pin.h"
#include "platform/media/crit_sec.h"
#include "platform/media/filter_graph.h"
#include "platform/media/interfaces.h"
#include "platform/media/media_types.h"
#include "platform/media/mtype.h"
#include "platform/media/pos_passthru.h"
#include "platform/media/system_clock.h"
