#pragma once

class QProcess;

// Ties a child process to this program: the kernel kills it when the program ends, however the
// program ends (kill -9 included), so a child can never go on writing after its parent is gone.
// Call before start(). The kernel signals the child when the thread that started it ends, so
// start the child on a thread that waits for it (the unpack does: it waits on its own thread).
void endWithParent(QProcess& process);
