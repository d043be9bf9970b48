// The MDict exporter's worker program: started by the Core for one export of a dictionary.

#include "export_run.hpp"

int main(int argc, char** argv) {
    return wordmere::export_mdict::export_worker_main(argc, argv);
}
