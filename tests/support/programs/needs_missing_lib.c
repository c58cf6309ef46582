/* A program whose loader would look for libdoesnotexist.so.1: the shared-library check must
 * refuse it. It is never run. */
int velnar_test_missing(void);
int main(void) { return velnar_test_missing(); }
