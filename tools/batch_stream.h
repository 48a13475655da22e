// A batch from its input to its output: chunks of lines (batch_reader.h) run by BatchRunner, the
// answers written in input order through one checked writer.
//
// With one job the calling thread runs every chunk on its own object. With N jobs, N threads each
// enter an apartment of their own and make an object there (the component is apartment-threaded:
// an object is called only on the thread that made it), take the chunks in turn, and the calling
// thread writes their answers in input order. The only state an object carries from line to line
// is UseSystemSettings: a thread sets its object to the setting the lines before its chunk left,
// as far as they are known when it starts; when the chunk before turns out to have left another,
// the calling thread runs the chunk again on its own object. The answers are therefore the same
// byte for byte whatever N.
//
// Answers are written before any read that would wait for input, so a program that feeds lines
// one at a time gets each answer before it writes the next.
#pragma once

#include "batch_runner.h"

#include <functional>

namespace numbrel {

// Makes, in the calling thread's apartment, an object as the batch's own was made.
using BatchObjectMaker = std::function<HRESULT(ArithmeticClient& client, CallFailure& failure)>;

struct BatchOutcome {
    enum class Stop { None, Read, Write, Object };

    long failedLines = 0;
    Stop stop = Stop::None;
    int error = 0;        // errno of the read or write that failed
    CallFailure failure;  // why a thread's object could not be made or set
};

// The most jobs a batch takes.
inline constexpr unsigned MaxBatchJobs = 256;

// Runs every line of `input` and writes the answers to `output`. `runner` runs on the calling
// thread's object; `makeObject` makes the others when `jobs` > 1.
BatchOutcome RunBatchStream(int input, int output, BatchRunner& runner, unsigned jobs,
                            const BatchObjectMaker& makeObject);

}  // namespace numbrel
