# The settings of the build folder `build`, shared by scripts/test, scripts/run and
# scripts/try-tone-model, so that none of them rebuilds what another has built. Sourced.
#
# The program runs at the optimisation users get, without debug information (writing and linking
# it took a third of each compile and most of each link). Each library and test program compiles
# in batches of sources, which parses the Qt and test headers once per batch instead of once per
# file (the application's library in a quarter of the time).
MURMEL_BUILD_SETTINGS=(-DMURMEL_WERROR=ON -DCMAKE_BUILD_TYPE=Release
  "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG"
  -DCMAKE_UNITY_BUILD=ON)
