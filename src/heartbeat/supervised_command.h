// Runs the wrapped command under the wrapper: output passed through and tailed, the first
// interrupt or termination signal forwarded, later ones absorbed.
#pragma once

#include <string>
#include <vector>

#include "heartbeat/output_sink.h"
#include "heartbeat/run_context.h"
#include "report/reporter.h"
#include "result.h"
#include "system/env.h"
#include "system/process.h"
#include "system/world.h"

namespace tockwell::heartbeat {

// Starts the command (words[0] and its arguments) with env as its environment, the wrapper's
// standard input and working directory, the signal dispositions and mask the wrapper was started
// with, and of the wrapper's other descriptors only the inherited ones.
// Its standard output and standard error are passed to out and err a chunk at a time as written,
// and each chunk then into tail; where out and err share their destination, through one pipe, so
// that the order of the two streams survives. When no pipe can be made the command writes to the
// wrapper's own streams, after a line on err says so. From its start until it has ended and both
// streams are drained, SIGINT and SIGTERM never end the wrapper: the first is sent on to the
// command, later ones are absorbed (one the wrapper was started with ignored stays ignored, by
// both).
//
// Returns the error when the command cannot be started; otherwise its exit code: its exit status,
// or 1 when it was ended by a signal, when the wait failed, or when it succeeded but its output
// could not be passed through. A destination that fails is given up, and the command then sees a
// broken pipe on that stream, as it would writing there itself.
//
// A notice about the run itself (no pipe for the output) goes to report. The world starts the
// command (found by findProgram), and its clock times the grace after the command's end (5 s) for
// which output is still passed on while something the command left behind holds its pipes open.
Result<int> superviseCommand(World& world, const std::vector<std::string>& words,
                             const EnvList& env, const DescriptorList& inherited, OutputSink& out,
                             OutputSink& err, boundedTail& tail, const Reporter& report);

}  // namespace tockwell::heartbeat
