#pragma once

// Installs the device client of this library as the one the recorder class
// makes its clients with, and the "Save video file" dialog of the manual
// recording (a Qt file dialog). The program calls it once at start-up; the
// tests call it before they create clients.
void RegisterDeviceClientFactory();
