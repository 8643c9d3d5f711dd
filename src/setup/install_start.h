// install_start.h - starting an install from the wizard's location page.
//
// Main thread only.
#pragma once

// Reassesses the folder, relaunches elevated when it is not writable (and
// this process is not), or fills the job from SetupState, moves to the
// installing page and starts the worker thread. A worker that cannot start
// ends the run as a failed one the page can retry.
void StartInstall(void);
