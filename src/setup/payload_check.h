// payload_check.h - the embedded payload checked on a thread of its own
// while the wizard shows: the window comes at once, whatever the payload's
// size, the intro page shows how far the check is, and the install button
// waits for it. Main thread only.
#pragma once

// Finds the payload; its check waits for BeginPayloadCheck. False when there
// is none to check: Setup.payloadReady stays false and that is logged.
bool FindPayloadToCheck(void);

// Starts the check of the payload found, on a thread of its own: after the
// wizard's first frame, so that the check's reading and digesting never
// compete with the window's start. Nothing when there is none to start.
void BeginPayloadCheck(void);

// Called once a frame: true while the check waits or runs. The first call
// after it has ended sets Setup.payloadReady and logs what was found.
bool PayloadCheckRunning(void);

// The share of the payload checked so far, 0 to 1.
float PayloadCheckProgress(void);

// Ends a check still running (at exit) and waits for its thread; one not
// begun never begins.
void StopPayloadCheck(void);

// The support log's line on the payload: what it carries, or that it is
// missing or invalid.
void LogPayloadVerdict(void);

// Why the payload cannot be installed, naming the file (PayloadProblem), or
// "Embedded payload missing or invalid." when it names none: the intro
// page's line, the location page's verdict and the silent install's error.
const char *PayloadProblemText(void);
