// What kind of device the sound server's properties describe: the built-in microphone, and how
// an output is attached.

#include <gtest/gtest.h>

#include <pulse/def.h>

#include "Platform/Sound/SoundDeviceKind.h"

namespace {

using platform::OutputTransport;
using platform::SoundDeviceDescription;
using Properties = std::map<std::string, std::string>;

// Builds a description from its properties, with an optional active port name and type. Leaving
// them out gives an empty name and no type.
SoundDeviceDescription device(Properties properties, std::string portName = {},
                              std::optional<int> portType = std::nullopt) {
  SoundDeviceDescription description;
  description.properties = std::move(properties);
  description.activePortName = std::move(portName);
  description.activePortType = portType;
  return description;
}

TEST(SoundDeviceKindTest, RecognisesTheBuiltInMicrophone) {
  struct Row {
    const char* name;
    SoundDeviceDescription device;
    bool builtIn;
  };
  // The rows show these rules. An internal form factor, a pci bus, or an internal-mic port of mic
  // type or with no type counts as built in. The bluez api outweighs a pci bus. A port named
  // internal-mic but of headset type on usb does not count, and neither does a device with no
  // properties.
  const Row rows[] = {
      {"internal form factor", device({{"device.form_factor", "internal"}}), true},
      {"internal microphone port on an unknown bus",
       device({{"device.bus", "isa"}}, "analog-input-internal-mic", PA_DEVICE_PORT_TYPE_MIC), true},
      {"internal microphone port without a type", device({}, "analog-input-internal-mic"), true},
      {"pci sound card", device({{"device.bus", "pci"}}), true},
      {"pci card driven over bluetooth", device({{"device.bus", "pci"}, {"device.api", "bluez"}}),
       false},
      {"usb microphone", device({{"device.bus", "usb"}}), false},
      {"bluetooth headset", device({{"device.bus", "bluetooth"}}), false},
      {"virtual source", device({}), false},
      {"headset port named internal-mic but of another type",
       device({{"device.bus", "usb"}}, "internal-mic", PA_DEVICE_PORT_TYPE_HEADSET), false},
  };
  for (const Row& row : rows) {
    // Names the row in any failure, since the loop body is the same for every row.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(platform::isBuiltInMicrophone(row.device), row.builtIn);
  }
}

TEST(SoundDeviceKindTest, TellsHowAnOutputIsAttachedFromItsProperties) {
  struct Row {
    const char* name;
    SoundDeviceDescription device;
    OutputTransport transport;
    QString detail;
  };
  // The rows show these rules. Bluetooth comes from the bus or from the bluez api alone. HDMI
  // comes from the port type or from a port name containing hdmi even with no type. A pci,
  // platform or internal device without HDMI is built in. Only a device with no bus is virtual.
  // Any other bus is "other", with the bus name as detail.
  const Row rows[] = {
      {"bluetooth bus", device({{"device.bus", "bluetooth"}}), OutputTransport::bluetooth, {}},
      {"bluez api", device({{"device.api", "bluez"}}), OutputTransport::bluetooth, {}},
      {"usb", device({{"device.bus", "usb"}}), OutputTransport::usb, {}},
      {"hdmi port type on pci",
       device({{"device.bus", "pci"}}, "[Out] HDMI1", PA_DEVICE_PORT_TYPE_HDMI),
       OutputTransport::hdmi,
       {}},
      {"hdmi port name",
       device({{"device.bus", "pci"}}, "hdmi-output-0"),
       OutputTransport::hdmi,
       {}},
      {"pci speakers",
       device({{"device.bus", "pci"}}, "analog-output-speaker", PA_DEVICE_PORT_TYPE_SPEAKER),
       OutputTransport::builtIn,
       {}},
      {"platform bus (a system on a chip)",
       device({{"device.bus", "platform"}}),
       OutputTransport::builtIn,
       {}},
      {"internal form factor without a bus",
       device({{"device.form_factor", "internal"}}),
       OutputTransport::builtIn,
       {}},
      {"no bus: a virtual sink",
       device({{"device.class", "abstract"}}),
       OutputTransport::virtualDevice,
       {}},
      {"another bus", device({{"device.bus", "firewire"}}), OutputTransport::other, "firewire"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform::OutputTransportInfo transport = platform::outputTransport(row.device);
    EXPECT_EQ(transport.transport, row.transport);
    // The detail is empty for every row except "other", which carries the bus name.
    EXPECT_EQ(transport.detail, row.detail);
  }
}

}  // namespace
