// A Session of profile 4k: the one place that names its workspace, so that
// a program that makes its Sessions with Session::of links this profile's
// codec alone.
#include "engine.hpp"

namespace marvek {

template <>
Session Session::of<Profile::profile_4k>() {
    return with_engine(Profile::profile_4k, std::make_unique<EngineOf<profile_4k>>());
}

}  // namespace marvek
