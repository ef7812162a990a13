// A Session of profile 2k: the one place that names its workspace, so that
// a program that makes its Sessions with Session::of links this profile's
// codec alone.
#include "engine.hpp"

namespace marvek {

template <>
Session Session::of<Profile::profile_2k>() {
    return with_engine(Profile::profile_2k, std::make_unique<EngineOf<profile_2k>>());
}

}  // namespace marvek
