#pragma once

#include <pulse/introspect.h>
#include <pulse/proplist.h>

#include "Platform/Sound/SoundDeviceKind.h"

namespace platform {

// The kind-related parts of a source or sink as the server reports them.
SoundDeviceDescription describeDevice(const pa_proplist* properties,
                                      const pa_source_port_info* activePort);
SoundDeviceDescription describeDevice(const pa_proplist* properties,
                                      const pa_sink_port_info* activePort);

}  // namespace platform
