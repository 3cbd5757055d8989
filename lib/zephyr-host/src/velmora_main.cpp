// The simulator's command line.
#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    (void)argc;
    (void)argv;
    fprintf(stderr, "velmora: the board simulator is not built yet\n");
    return 2;
}
