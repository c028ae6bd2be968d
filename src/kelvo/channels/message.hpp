#pragma once
// ChannelMessage: what a writer sends to a reader. The vector is handed over by reference
// (the buffer is shared, never copied on the way) and readers treat it as read-only.
#include "kelvo/core/vector.hpp"

namespace kelvo {

struct ChannelMessage {
    Vector value;
    double timestamp;  // seconds since the UNIX epoch
};

}  // namespace kelvo
