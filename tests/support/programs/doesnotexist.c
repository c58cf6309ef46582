/* A library that the test fixture program needs and that never lies on the system's path. */
int velnar_test_missing(void) { return 1; }
