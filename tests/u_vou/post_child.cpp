// post_child DIR: imports DIR/vou.xlsx into the books of DIR/emp01 as the
// "Agregar" tile does, for the tests that kill a posting midway.
#include <filesystem>

#include "headless.h"
#include "platform/rdd/workarea.h"
#include "u_vou/i_vou.h"

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    std::filesystem::current_path(argv[1]);
    demo::startHeadless(argv);
    if (!demo::openBooks("emp01")) return 3;
    u_vou::I_VOU();
    rdd::closeAll();
    return 0;
}
