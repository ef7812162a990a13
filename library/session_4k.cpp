// A Session of profile 4k (see library/CMakeLists.txt).
#include "engine.hpp"

namespace marvek {

template <>
Session Session::of<Profile::profile_4k>() {
    return with_engine(Profile::profile_4k, std::make_unique<EngineOf<profile_4k>>());
}

}  // namespace marvek
