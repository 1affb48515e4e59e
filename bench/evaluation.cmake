# The evaluation tools: read_images (image files through the public library,
# one row per file; bench/evaluate-corpus drives it) and evaluate_synthetic
# (the seeded photo-like set of the test support). Included with the tests,
# whose support library renders the synthetic set; built into bench/ of the
# build tree.
add_executable(read_images ${PROJECT_SOURCE_DIR}/bench/read_images.cpp)
target_link_libraries(read_images PRIVATE tarnwick::tarnwick Qt6::Gui)
target_compile_options(read_images PRIVATE -Wall -Wextra)

# The shared library comes first, so its Decoder is the one called, not the
# engine's that the test support links.
add_executable(evaluate_synthetic ${PROJECT_SOURCE_DIR}/bench/evaluate_synthetic.cpp)
target_link_libraries(evaluate_synthetic PRIVATE tarnwick::tarnwick tarnwick_test_support Qt6::Gui)
target_compile_options(evaluate_synthetic PRIVATE -Wall -Wextra)

# Scenes of several symbols read with readAllPixels (tarnwick-scan --all,
# tarnwick.read_all).
add_executable(evaluate_multi ${PROJECT_SOURCE_DIR}/bench/evaluate_multi.cpp)
target_link_libraries(evaluate_multi PRIVATE tarnwick::tarnwick tarnwick_test_support Qt6::Gui)
target_compile_options(evaluate_multi PRIVATE -Wall -Wextra)

set_target_properties(read_images evaluate_synthetic evaluate_multi PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
