// The DSL importer's worker program: started by the Core for one import or archive inspection.

#include "import_run.hpp"

int main(int argc, char** argv) {
    return wordmere::import_dsl::dsl_worker_main(argc, argv);
}
