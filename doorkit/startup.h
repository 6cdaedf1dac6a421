#pragma once
// The door kit's start-up: the local console, the serial driver and every door-kit module,
// in their fixed order. The program runs it once; the tests and fuzz targets run it again
// before each case to start from the state the program starts in.

void DoorKitStartup();
