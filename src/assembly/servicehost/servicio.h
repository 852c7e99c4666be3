// The process entry's work: the command words, service mode, and serving.
#pragma once

namespace velt::servicio {

// Creates "veltx.log" in the working directory when it does not exist.
void ExisteVeltLog();
// Runs the mode the first argument names; returns the exit status.
int InitServicio(int argc, char** argv);
// Serves HTTP until serving ends; false when the server could not listen.
bool StartService();

}  // namespace velt::servicio
