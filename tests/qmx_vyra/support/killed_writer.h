#pragma once
// A writer killed at an arbitrary moment: a forked child runs a write over and over (alternating
// `i` from 0), and is killed with SIGKILL once it has finished `writes_before` of them, wherever
// it then is. The answer is true when the child died by that signal, false when a write of its own
// failed first or the child could not be made.
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace vyra_testing
{
template <typename Write> bool KillWriterMidway(int writes_before, Write&& write)
{
    int ready[2];
    if(pipe(ready) != 0)
        return false;
    pid_t child = fork();
    if(child < 0)
        return false;
    if(child == 0)
    {
        close(ready[0]);
        for(int i = 0;; i++)
        {
            if(i == writes_before)
                (void)!::write(ready[1], "r", 1); // from here on the parent may kill us
            if(!write(i))
                _exit(3);
        }
    }
    close(ready[1]);
    char byte;
    bool started = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    return started && WIFSIGNALED(status);
}
} // namespace vyra_testing
