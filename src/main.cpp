// Entry point; the run flow arrives with the front end.
int main() { return 0; }
