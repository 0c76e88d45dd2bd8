#!/usr/bin/perl
# The C interface's manual pages, made from the header alone, so that the
# pages and the header's documentation never part:
#   manpages.pl <header> <output folder> <section> <pkg-config name> <version> <date>
# One page per exported function (its comment, the rules of its group, the
# header's "Threads." paragraph, the result codes, an example), and
# dovEdIdeZerOrurovazo.<section> with the header's opening text and every code.
# The section is 3, or 3qt6 for the Qt 6 build, whose pages install beside
# the Qt 5 build's as Perl's 3pm pages do beside the C library's.
use strict;
use warnings;

my ($header, $out, $section, $package, $version, $date) = @ARGV;
die "usage: manpages.pl <header> <folder> <section> <pkg-config name> <version> <date>\n" unless defined $date;
open(my $in, '<:encoding(UTF-8)', $header) or die "$header: $!\n";
my $text = do { local $/; <$in> };
close $in;

# A comment's text, without its frame, as paragraphs.
sub paragraphs {
    my ($comment) = @_;
    my @lines = map { s/^\s*\*(?: |$)//r =~ s/^\s+//r =~ s/\s+$//r } split /\n/, $comment;
    my @paragraphs;
    my $current = '';
    for my $line (@lines) {
        if ($line eq '') {
            push @paragraphs, $current if $current ne '';
            $current = '';
        } else {
            $current .= ($current eq '' ? '' : ' ') . $line;
        }
    }
    push @paragraphs, $current if $current ne '';
    return @paragraphs;
}

# Text as roff reads it: backslashes and hyphens escaped, no line that
# begins with a control character.
sub roff {
    my ($line) = @_;
    $line =~ s/\\/\\e/g;
    $line =~ s/-/\\-/g;
    $line =~ s/^([.'])/\\&$1/;
    return $line;
}
sub roff_paragraphs { return join '', map { ".PP\n" . roff($_) . "\n" } @_; }
sub roff_code { return ".PP\n.nf\n" . join('', map { roff($_) . "\n" } split /\n/, $_[0]) . ".fi\n"; }

my ($overview) = $text =~ m{\A\s*/\*(.*?)\*/}s or die "$header: no opening comment\n";
my @overview = paragraphs($overview);
my @threads = map { s/^Threads\. //r } grep { /^Threads\. / } @overview;
die "$header: no \"Threads.\" paragraph in the opening comment\n" unless @threads;

my ($enum_comment, $enum_body) = $text =~ m{/\*((?:(?!\*/).)*)\*/\s*enum DovedResult \{(.*?)\};}s
    or die "$header: no enum DovedResult\n";
my @codes;
while ($enum_body =~ m{(DOVED_\w+)\s*=\s*(-?\d+),?\s*/\*(.*?)\*/}sg) {
    push @codes, [$1, $2, join(' ', paragraphs($3))];
}
die "$header: no result codes\n" unless @codes;

# The declarations after the enumeration, each with the comment above it
# (none for a function that shares its group's) and its group's comment.
my $rest = substr($text, index($text, '};', index($text, 'enum DovedResult')) + 2);
my (@functions, $group_title, @group, $pending);
while ($rest =~ m{\G\s*(?:/\*(.*?)\*/|DOVED_API\s+([^;]*);|[^\n]*\n)}sgc) {
    my ($comment, $declaration) = ($1, $2);
    if (defined $comment) {
        if ($comment =~ /^\s*---- (.*?) ----(.*)$/s) {
            ($group_title, @group) = ($1, paragraphs($2));
            undef $pending;
        } else {
            $pending = $comment;
        }
    } elsif (defined $declaration) {
        $declaration =~ s/\s+/ /g;
        my ($name) = $declaration =~ /(\w+)\(/ or die "$header: no function in \"$declaration\"\n";
        push @functions, { name => $name, declaration => "$declaration;", group => $group_title,
                           rules => [@group], text => [defined $pending ? paragraphs($pending) : ()] };
        undef $pending;
    }
}
die "$header: no functions\n" unless @functions;

my $title = "dovEdIdeZerOrurovazo $version";
my $example = <<"EXAMPLE";
#include <dovEdIdeZerOrurovazo.h>
#include <stdio.h>

int main(void)
{
    char text[512] = {0};
    int code = 0;
    if (DBInit("http://127.0.0.1:8089/") != 0) {
        DBGetLastError(text, sizeof text - 1, &code);
        fprintf(stderr, "%d: %s (%s)\\n", code, text, DBGetLastErrorReason());
        return 1;
    }
    return 0;
}
EXAMPLE
my $build = "cc -o host host.c \$(pkg-config --cflags --libs $package)";

sub page {
    my ($name, $summary, $body) = @_;
    my $file = "$out/$name.$section";
    open(my $page, '>:encoding(UTF-8)', $file) or die "$file: $!\n";
    print $page ".TH \"" . uc($name) . "\" \"$section\" \"$date\" \"$title\" \"dovEdIdeZerOrurovazo\"\n",
        ".SH NAME\n", roff($name), " \\- ", roff($summary), "\n", $body;
    close $page or die "$file: $!\n";
}

my $see_also_all = join(",\n", map { ".BR $_->{name} ($section)" } @functions);
for my $function (@functions) {
    my @same_group = grep { $_->{group} eq $function->{group} && $_ ne $function } @functions;
    my $see = join(",\n", (map { ".BR $_->{name} ($section)" } @same_group),
                   ".BR DBGetLastErrorReason ($section)", ".BR DoGetResultText ($section)",
                   ".BR dovEdIdeZerOrurovazo ($section)");
    my $first = $function->{text}[0] // $function->{group};
    # The first sentence, or what stands before its colon where that says
    # something ("Logs in for a token: POST ..."; not "First call: ...").
    my ($summary) = $first =~ /^(.*?)[.;](?:\s|$)/;
    $summary //= $first;
    $summary = $1 if $summary =~ /^((?:\S+\s+){2,}?\S+?):\s/;
    $summary = $function->{group} unless @{$function->{text}};
    page($function->{name}, $summary,
        ".SH SYNOPSIS\n" . roff_code("#include <dovEdIdeZerOrurovazo.h>\n\n$function->{declaration}")
        . ".PP\nLink with\n.BR \"" . roff($build) . "\" .\n"
        . ".SH DESCRIPTION\n" . roff_paragraphs(@{$function->{text}})
        . ".SH \"" . roff(uc $function->{group}) . "\"\n"
        . roff_paragraphs(@{$function->{rules}} ? @{$function->{rules}} : "No rule beyond the function's own.")
        . ".SH \"RETURN VALUE\"\n"
        . roff_paragraphs("The results are those above. A failure that is recorded leaves its code and a text "
            . "in the last-error record (DBGetLastError); DBGetLastErrorReason reads the recorded failure in English, "
            . "for the reason it was recorded, and DoGetResultText names every reason a code stands for. "
            . "The codes of the library are listed in dovEdIdeZerOrurovazo($section).")
        . ".SH THREADS\n" . roff_paragraphs(@threads)
        . ".SH EXAMPLE\n" . roff_code($example)
        . roff_paragraphs("Built with: $build. Whole hosts (C, Qt and Python) are installed with the "
            . "development package in /usr/share/doc/<package>/examples/.")
        . ".SH \"SEE ALSO\"\n$see\n");
}

page("dovEdIdeZerOrurovazo", "HTTP/JSON database client, HTTP/FTP files and pinyin initials for C and Qt hosts",
    ".SH SYNOPSIS\n" . roff_code("#include <dovEdIdeZerOrurovazo.h>")
    . ".PP\nLink with\n.BR \"" . roff($build) . "\" .\n"
    . ".SH DESCRIPTION\n" . roff_paragraphs(@overview)
    . ".SH \"RESULT CODES\"\n" . roff_paragraphs(paragraphs($enum_comment))
    . join('', map { ".TP\n.BR " . roff($_->[0]) . " \" ($_->[1])\"\n" . roff($_->[2]) . "\n" } @codes)
    . ".SH FUNCTIONS\n" . join('', map { ".TP\n.BR $_->{name} ($section)\n" . roff(join(' ', $_->{text}[0] // $_->{group})) . "\n" } @functions)
    . ".SH \"SEE ALSO\"\n$see_also_all\n");
