// The locks of the filter's control interfaces, taken in the filter's order and released in
// reverse on every path (internal to filter/).
#pragma once

#include "filter/filter.h"

// The input lock, then the render lock: every control call.
class CControlLocks {
public:
    explicit CControlLocks(CFilter* pFilter) : m_input(pFilter->InputLock()), m_render(pFilter->RenderLock())
    {
    }

private:
    CAutoLock m_input;
    CAutoLock m_render;
};

// The filter lock first: the calls that read or change connections and connection types.
class CControlLocksWithFilter {
public:
    explicit CControlLocksWithFilter(CFilter* pFilter) : m_filter(pFilter->FilterLock()), m_rest(pFilter) {}

private:
    CAutoLock m_filter;
    CControlLocks m_rest;
};
