// The MDX importer's worker program: started by the Core for one import of a staged MDict set.

#include "mdx_import.hpp"

int main(int argc, char** argv) {
    return wordmere::import_mdx::mdx_worker_main(argc, argv);
}
