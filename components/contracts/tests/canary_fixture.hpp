#pragma once

// The canary both its readers' tests check: the description of a DSL importer's probe and the
// manifest files around it, with names that must and must not count as the probe's.

#include "wordmere/contracts/manifest.hpp"
#include "wordmere/contracts/wire/canary.hpp"

namespace wordmere::contracts::test {

inline wire::CanaryExpectation canary_expectation() {
    return wire::CanaryExpectation{"payload/probe/sample.dsl", {}, 2, {"кот"}, {"животное"}, {}};
}

inline ModuleManifestV1 canary_importer() {
    ModuleManifestV1 m;
    m.module_id = "xq.fenowl.import.dsl";
    m.kind = ModuleKind::worker;
    m.files = {
        {"payload/probe.json", 10, "", false},       {"payload/probe/sample.dsl", 10, "", false},
        {"payload/probe/sample.ann", 10, "", false}, {"payload/probe/run.sh", 10, "", true},
        {"payload/probe/../x", 10, "", false},       {"payload/probe/./x", 10, "", false},
        {"payload/probex/a", 10, "", false}};
    return m;
}

}  // namespace wordmere::contracts::test
