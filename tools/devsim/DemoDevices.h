#pragma once

namespace zlk::devsim {

class DeviceSimulator;

// The demo fleet that the console and the companion both show: five devices, two of them over
// HTTPS, in two status formats. With `lastDown` the last one ("lab-pbx") does not answer, so
// every state shows.
void AddDemoDevices(DeviceSimulator& simulator, bool lastDown);

} // namespace zlk::devsim
