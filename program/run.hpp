#pragma once
// The desktop application on the GTK shell: the single instance, the application context, the
// shell with the program's handlers, the setup step, and the event loop for the rest of the
// process's life.

namespace velnar {

// Never returns: the process ends inside, with the event loop's code, with 0 when the launch was
// handed to the running instance, or with 1 and a message on standard error when start-up fails.
[[noreturn]] void run(int argc, char** argv);

}  // namespace velnar
