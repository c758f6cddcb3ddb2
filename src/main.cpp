/*
 * Hands the command line to the shell and ends when it returns.
 */
#include "shell/app.h"

int main(int argc, char** argv)
{
    vantrel::shell::run(argc, argv);
}
