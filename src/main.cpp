#include "shell/app.h"

int main(int argc, char** argv)
{
    return vantrel::shell::run(argc, argv);
}
