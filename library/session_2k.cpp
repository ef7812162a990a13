// A Session of profile 2k (see library/CMakeLists.txt).
#include "engine.hpp"

namespace marvek {

template <>
Session Session::of<Profile::profile_2k>() {
    return with_engine(Profile::profile_2k, std::make_unique<EngineOf<profile_2k>>());
}

}  // namespace marvek
